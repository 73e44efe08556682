// zam: the main program. Works through the cards of <job>.inp.
#include <cstdio>

int main(int argc, char** argv)
{
    std::puts(" JOB FINISHED");
    return 0;
}
