// Resource numbers of Plexaro.dll.
#pragma once
