@echo off
echo alpha>A.TXT
echo beta>B.TXT
echo data>C.DAT
md SUB
copy A.TXT SUB\A2.TXT >NUL
copy *.TXT SUB >NUL
type B.TXT >T.TXT
type SUB\A2.TXT >>T.TXT
ren C.DAT D.DAT
del A.TXT
md EMPTY
md GONE
rd GONE
copy B.TXT NUL >NUL
