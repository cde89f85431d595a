// Process entry of the Windows program, a GUI program with the Unicode entry point. The program
// takes nothing from its command line: everything that makes it this product is built in.

#include "product/application.hpp"
#include "product/startup.hpp"

int wmain() {
    brevix::run_application(brevix::start_supervisor);
}
