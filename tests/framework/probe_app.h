// The framework tests' application object.
#pragma once

#include "framework/framework.h"

class ProbeApp : public CWinApp {
  public:
    int helpCommands = 0;

    using CWinApp::SetRegistryKey;

  protected:
    void OnProbeHelp() { ++helpCommands; }

    DECLARE_MESSAGE_MAP()
};

extern ProbeApp g_probeApp;
