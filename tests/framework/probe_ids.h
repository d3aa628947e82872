// Resources of the framework tests' own program.
#pragma once

#define IDD_PROBE 200
#define IDC_PROBE_EDIT 1000
#define IDC_PROBE_STATUS 1002
#define IDS_PROBE_TEXT 300
#define IDS_PROBE_MISSING 301
