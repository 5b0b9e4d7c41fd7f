#include "host/data.h"

std::size_t Data::expire_leases() { return tokens.size(); }
bool Data::acquire_lease(const TokenRecord&, std::string&) { return false; }
bool Data::renew_lease(const std::string&) { return false; }
