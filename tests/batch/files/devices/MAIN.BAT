@echo off
echo a>NUL
echo b>NUL:
echo c>nul.txt
echo d>D:\NUL
md SUB
echo e>SUB\NUL:
echo f>PRN
echo g>LPT1:
echo h>COM1
echo i>AUX.LOG
echo j>CON
echo k>con:
type NUL >T1.TXT
type nul: <NUL >T2.TXT
copy MAIN.BAT NUL: >C1.TXT
copy NUL E.TXT >C2.TXT
copy MAIN.BAT LPT2 >C3.TXT
if exist SUB\NUL echo sub>IF.TXT
if exist NOSUCH\NUL echo nosuch>>IF.TXT
if exist CON echo con>>IF.TXT
