#include "commandline.h"

int main(int argc, char **argv)
{
    return lirotexmain(argc, argv);
}
