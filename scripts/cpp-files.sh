# Sourced by the format and tidy scripts: cpp_files [file...] prints the named files, or every C++
# file git tracks in the project's own folders, NUL-separated.
cpp_files() {
  if [ $# -gt 0 ]; then
    printf '%s\0' "$@"
  else
    git ls-files -z -- 'src/*.cpp' 'src/*.hpp' 'tests/*.cpp' 'tests/*.hpp' 'tools/*.cpp' 'tools/*.hpp' \
      'bench/*.cpp' 'bench/*.hpp' 'fuzz/*.cpp' 'fuzz/*.hpp'
  fi
}
