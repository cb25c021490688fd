@echo off
echo a>A.TXT
echo b>B.TXT
echo c>C.DAT
md SUB
echo d>SUB\D.TXT
for %%f in (*.TXT) do echo %%f>>LIST.LST
for %%f in (one two,three;four) do echo [%%f]>>LIST.LST
for %%F in (SUB\*.TXT) do type %%F>>LIST.LST
for %%x in (*.TXT) do copy %%x SUB >NUL
for %%n in (1 2) do call ITEM.BAT %%n
echo done>>LIST.LST
