__declspec(dllimport) int standin_missing(void);

int main(void)
{
    return standin_missing();
}
