#include "lib/run.hpp"

int main() { kestrelbay::run(); }
