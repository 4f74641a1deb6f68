// Carries the installer's resources and does nothing: the resource test opens this file as
// data and checks what the build put into it.
int main() {
  return 0;
}
