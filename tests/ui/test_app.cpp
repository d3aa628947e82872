#include "test_app.h"

CtovekinstallApp g_testApp;
