// A program that carries a stamped block which nothing in it refers to: the
// block must survive compiling and linking with unused sections removed.
int main()
{
    return 0;
}
