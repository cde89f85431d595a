// Process entry. The program takes nothing from its command line: everything that makes it
// this product is built in. The supervisor, started once the splash window exists, does the
// rest.

#include "product/application.hpp"
#include "product/startup.hpp"

int main() { brevix::run_application(brevix::start_supervisor); }
