# Wine's settings for every test run under wine; sourced by scripts/windows/run-tests.sh and by
# the test scripts that make wine prefixes of their own (each in its own test folder).
#   mscoree, mshtml: off, so no Mono or Gecko download prompts; nothing here needs .NET or the
#     HTML engine.
#   winemenubuilder.exe: off; it would write .desktop, .menu and icon files for every Start-menu
#     shortcut and file type of the prefix into the user's own home folder.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d"
