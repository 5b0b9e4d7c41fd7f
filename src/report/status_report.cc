#include "host/data.h"

void Data::print_status() {}
