#include <iostream>

int main()
{
    std::cerr << "tunvexserver: the relay is not built yet\n";
    return 1;
}
