// A program linking a library that no installed package holds.
int PixoletOrphan();
int main() { return PixoletOrphan() == 7 ? 0 : 1; }
