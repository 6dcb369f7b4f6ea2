#include "login/Entry.h"

int main(int argc, char** argv)
{
    return Globals::Main(argc, argv);
}
