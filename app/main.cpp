#include <iostream>

int main()
{
    std::cout << "tunvex: run modes are not built yet\n";
    return 0;
}
