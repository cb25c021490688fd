@echo off
md SUB
echo 1>SUB\A.TXT
echo 2>SUB\B.TXT
echo 3>SUB\C.DAT
echo 4>KEEP.TXT
del SUB\*.TXT
erase KEEP.TXT
echo 5>SUB\D.DAT
ren SUB\D.DAT E.DAT
