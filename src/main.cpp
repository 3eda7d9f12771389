/*
 * Hands the command line and the GTK opener to app::run, whose result is the exit status.
 */
#include "app/run.h"
#include "gtk/desktop.h"

int main(int argc, char** argv) { return tessa::app::run(argc, argv, tessa::platform::open_gtk_desktop); }
