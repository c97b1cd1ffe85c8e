#include "ModelEntry.h"
