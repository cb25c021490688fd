@echo off
echo b| choice /c:abc Pick one >O1.TXT
if errorlevel 2 if not errorlevel 3 echo 1 b>>LEVELS.TXT
echo B| choice /s /c:aB /n Case >O2.TXT
if errorlevel 2 echo 2 B>>LEVELS.TXT
echo b| choice /s /c:aB /t:a,0 >O3.TXT
if errorlevel 1 if not errorlevel 2 echo 3 a>>LEVELS.TXT
choice /c:ab <NUL >O4.TXT
if errorlevel 255 echo 4 gave up>>LEVELS.TXT
choice /t:q,1 >O5.TXT
choice /c: >O6.TXT
choice /x >O7.TXT
if errorlevel 255 echo 7 error>>LEVELS.TXT
choice /c:ab <BREAK.TXT >O8.TXT
if not errorlevel 1 echo 8 break>>LEVELS.TXT
