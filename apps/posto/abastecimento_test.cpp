#include "apps/posto/abastecimento.h"
