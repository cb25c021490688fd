@echo off
echo y| choice /c:yn >O1.TXT
if errorlevel 1 if not errorlevel 2 echo yes>O2.TXT
echo "a|b" | more >O3.TXT
type IN.TXT | more | more >O4.TXT
for %%f in (b a) do echo %%f| more >O5.TXT
echo n| call ASK.BAT >O6.TXT
call ASK.BAT | more >O7.TXT
more IN.TXT >O8.TXT
