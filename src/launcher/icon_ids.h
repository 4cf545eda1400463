/* The icons compiled into tallowmere-agentw.exe (launcher.rc); read by
   windres as well as by C++, so plain defines only. The first icon is the
   program's own, as Explorer shows it. */
#pragma once

#define TALLOWMERE_ICON_OK 1
#define TALLOWMERE_ICON_ATTENTION 2
#define TALLOWMERE_ICON_ERROR 3
#define TALLOWMERE_ICON_PAUSED 4
#define TALLOWMERE_ICON_STARTING 5
