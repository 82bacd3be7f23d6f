// Placeholder until the demo tune lands.
int main() { return 1; }
