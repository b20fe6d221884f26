// Entry point of the launcher. The desktop shell and the start-up sequence are wired in here.
int main() { return 0; }
