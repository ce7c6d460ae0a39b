#include "cmd/root.h"

int main(int argc, char** argv) { return brinkvale::cmd::Execute(argc, argv); }
