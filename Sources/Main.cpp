#include "TunnelCreek.h"

int main(int argc, char* argv[])
{
    return TunnelCreekMain(argc, argv);
}
