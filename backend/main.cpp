// Dorvesta: the point-of-sale terminal. Takes no arguments.
#include "apps/pdv/entrada.h"

int main() { return dv::pdv::Main(); }
