#!/bin/sh
echo removed > "$(dirname "$0")/uninstalled.marker"
