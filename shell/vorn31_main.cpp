/*
 * Runs the server as kVorn31; its result is the exit code.
 */
#include "shell/server_main.h"

int main(int argc, char** argv) { return vorn::RunServer(vorn::kVorn31, argc, argv); }
