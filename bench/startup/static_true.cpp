// The floor a command's start-up is measured against: a program that does nothing, linked
// statically, so that exec, the kernel's set-up and exit are all it costs.
int main() { return 0; }
