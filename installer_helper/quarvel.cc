// The helper library's exports; the named data blocks come with its own work.
