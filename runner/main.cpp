// Placeholder until the runner is written.
int main() { return 0; }
