// Fontconfig keeps its configuration until the process ends (the window tests lay out text):
// not a leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
