#include "app/run.h"

int main(int argc, char** argv) { return tessa::app::run(argc, argv); }
