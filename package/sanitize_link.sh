# Sourced by the scripts that build a game of their own against an installed
# sanitizer build: sets sanitize_link, the linker flags of that game, from
# the sanitizer named in $1 (address, thread or empty).
#
# An instrumented library needs its sanitizer's runtime first in the game's
# list of libraries, so the game links it too. In the thread build the game
# also starts with the sound server's client library loaded: the runtime's
# symbolizer learns the libraries of the process at its first report (a
# suppressed one too) and never those loaded later, so the function names
# tools/tsan.supp passes over in that library would be missing from the
# reports of a game that loads it only with the sound-capture module.
case "${1:-}" in
  address) sanitize_link=-fsanitize=address,undefined ;;
  thread)
    sanitize_link="-fsanitize=thread -Wl,--push-state,--no-as-needed"
    sanitize_link+=" -l:libpulse.so.0 -Wl,--pop-state"
    ;;
  *) sanitize_link= ;;
esac
