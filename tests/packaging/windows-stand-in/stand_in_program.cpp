// Stands in for brevix.exe and velmar-backend.exe in the installer test while the Windows
// build is not at hand: a real PE executable that the installer can copy and the shortcut
// can point at. It does nothing.
int main() {
    return 0;
}
