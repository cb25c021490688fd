@echo off
echo 1>README
echo 2>A.TXT
echo 3>MAKEFILE
md OUT
for %%f in (*.) do echo %%f>>FOR.TXT
if exist *. echo yes>IF.TXT
if exist NOSUCH*. echo no>>IF.TXT
copy *. OUT >COPY.TXT
del *.
