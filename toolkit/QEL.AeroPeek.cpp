#include "QEL.AeroPeek.h"
