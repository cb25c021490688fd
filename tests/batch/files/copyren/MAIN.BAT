@echo off
echo one>ONE.TXT
echo two>TWO.TXT
md SUB
md SUB\DEEP
copy ONE.TXT SUB\DEEP >NUL
copy sub\deep\one.txt THREE.TXT >NUL
copy *.TXT SUB\ >NUL
ren TWO.TXT TWO.BAK
ren SUB\*.TXT *.OLD
copy ONE.TXT ONE.TXT >NUL
type sub\deep\ONE.TXT >TYPED.LST
