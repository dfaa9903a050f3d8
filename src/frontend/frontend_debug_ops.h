// The frontend's table for the debug server (debug/debug_frontend.h): its rings and the
// load-acceleration switches. Installed at start-up, before the server can serve a command.
#pragma once

void frontend_debug_ops_install();
