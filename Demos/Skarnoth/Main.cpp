#include "SkarnothApplication.h"

// The one application object, constructed before main.
static SkarnothApplication g_application;

int main(int argc, char** argv) { return Framework::Application::GetInstance().run(argc, argv); }
