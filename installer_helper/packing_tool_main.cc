// quarvel_pack: the command-line face of the installer helper library.
#include <iostream>

#include "installer_helper/packing_tool.h"

int main(int argc, char** argv) {
  return quarvel::RunPackingTool({argv + 1, argv + argc}, std::cout, std::cerr);
}
