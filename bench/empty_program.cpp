// The baseline of the start-up comparison: a C++ program that does nothing.
int main() { return 0; }
