// Velmora: a personal PDF library served to a browser window on this machine. The command line
// is not read.
#include "server/startup.hpp"

int main() { velmora::server::run_velmora(); }
