// tallowmere-agentw: keeps tallowmere-agent running in the background of the
// user's session, without a console window.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return 0; }
