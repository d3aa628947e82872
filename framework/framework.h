// Our thin application-framework layer over Win32: the application object, windows and
// dialogs with message maps and data exchange, and the few start-up services the installer
// names. Only what the installer uses.
#pragma once

#include "framework/app.h"
#include "framework/dialog.h"
#include "framework/dpi.h"
#include "framework/shell_support.h"
#include "framework/text.h"
#include "framework/window.h"
