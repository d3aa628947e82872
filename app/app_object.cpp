// The one application object; the framework's wWinMain finds it.
#include "app/installer_app.h"

CtovekinstallApp theApp;
