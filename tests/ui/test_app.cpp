#include "test_app.h"

CWinApp g_testApp;
