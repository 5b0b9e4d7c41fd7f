#include "host/data.h"

// The state store is empty until the persisted state is written.
bool Data::save_state() { return false; }
bool Data::load_state() { return false; }
bool Data::delete_state() { return false; }
