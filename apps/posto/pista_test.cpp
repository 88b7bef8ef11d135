#include "apps/posto/pista.h"
