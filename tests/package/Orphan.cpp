// A library that no installed package holds, for the dependency check to find.
int PixoletOrphan() { return 7; }
