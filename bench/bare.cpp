// A program that does nothing: what starting a program costs, the baseline of the listing.
int main() { return 0; }
