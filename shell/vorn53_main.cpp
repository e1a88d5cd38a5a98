/*
 * Runs the server as kVorn53; its result is the exit code.
 */
#include "shell/server_main.h"

int main(int argc, char** argv) { return vorn::RunServer(vorn::kVorn53, argc, argv); }
