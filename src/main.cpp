/*
 * The program's entry point: shell::run does all the work and supplies the exit code.
 */
#include "shell/run.hpp"

int main(int argc, char** argv) { return quorvan::shell::run(argc, argv); }
